// New tapes are made, and old ones freed, off the audio thread. Making an
// hour of tape means mapping and committing over a gigabyte, and giving it
// back takes the kernel a tenth of a second: neither may happen inside a
// block. Each effect has a supply; one worker thread, shared by every
// instance in the process, fills the orders.
//
// The audio thread orders a tape, plays on with the old one, and collects the
// new one at the start of a later block; the old one goes back to the worker.
// Everything the audio thread does here is a handful of atomic operations and
// one wake-up of the worker.
//
// A plug-in format whose host offers a worker thread of its own (LV2's
// worker) may have that thread serve a supply instead: it gives the supply a
// TapeServer, which hears when there is work and then calls Serve.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/TAUBuffer.h"

// Who serves a supply other than the process's tape thread.
class TapeServer {
 public:
  // Any thread, the audio thread included: the supply has work, and Serve
  // should be called soon. No lock, no allocation, no system call.
  virtual void Wake() = 0;

 protected:
  ~TapeServer() = default;
};

class TapeSupply {
 public:
  using Storage = TAUBuffer<float>::Storage;

  TapeSupply();   // joins the worker, which starts with the first supply
  ~TapeSupply();  // leaves it, which stops with the last; frees what it holds
  TapeSupply(const TapeSupply&) = delete;
  TapeSupply& operator=(const TapeSupply&) = delete;

  // ---- The audio thread (or, while processing is stopped, the host's) ----
  // Orders a zeroed tape of `count` floats; an order not yet collected is
  // replaced (its tape, if made, is freed unused). An order of 0 cancels.
  void Order(size_t count);
  void Cancel() { Order(0); }
  enum class Status { kNone, kPending, kReady, kFailed };
  // For the current order: kReady puts the new storage into `tape` and sends
  // the old one back to be freed; kFailed means memory ran out (the order is
  // then done, and `tape` keeps what it had).
  Status Collect(TAUBuffer<float>& tape);
  // Hands storage to the worker to be freed.
  void Retire(Storage* storage);
  // Puts storage made elsewhere into `tape` and hands the old to the worker.
  void Install(TAUBuffer<float>& tape, Storage* storage);

  // ---- Any thread but the audio thread: reading the tape in use ----
  // The storage the engine plays now, pinned: the worker keeps it, should it
  // be retired, until Unpin. One pin at a time. The audio thread never waits
  // for a pin; the pinning thread may try a few times while tapes change.
  Storage* PinLive();
  void Unpin();

  // ---- The worker ----
  // Fills the current order if it has not been filled, and frees what was
  // retired. Returns true when the order changed meanwhile (so look again).
  // One thread at a time: the tape thread, or the server's.
  bool Serve();

  // Main thread, before any block runs: `server` serves this supply from
  // now on (for the rest of its life) in place of the process's tape
  // thread, which this supply leaves. The server outlives the supply.
  void ServeWith(TapeServer& server);

 private:
  friend class TapeWorker;
  void Wake();

  TapeServer* m_server = nullptr;  // null: the process's tape thread
  // Written by the orderer: the order's size, then its serial (release).
  std::atomic<size_t> m_count{0};
  std::atomic<uint64_t> m_wanted{0};
  uint64_t m_serial = 0;  // the orderer's own copy of m_wanted
  // Written by the worker.
  std::atomic<Storage*> m_ready{nullptr};  // the made tape, not yet collected
  std::atomic<uint64_t> m_failed{0};       // the serial of an order memory refused
  uint64_t m_served = 0;                   // the worker's: the last serial it saw
  // Pushed by the orderer, taken all at once by the worker.
  std::atomic<Storage*> m_retired{nullptr};
  // The storage in use: replaced before the old one is retired, so that a
  // reader that pinned it and still finds it here holds storage the worker
  // has not freed and will not free while it is pinned.
  std::atomic<Storage*> m_live{nullptr};
  std::atomic<Storage*> m_pinned{nullptr};
  Storage* m_held = nullptr;  // the worker's: retired while pinned
};
