#include "shell/Housekeeper.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"

namespace housekeeping {
namespace {

class Housekeeper {
 public:
  static Housekeeper& Instance() {
    static Housekeeper housekeeper;
    return housekeeper;
  }

  // A host that exits without closing its plug-ins: the thread stops here.
  ~Housekeeper() { Stop(); }

  void Join(void* owner, Chore chore) {
    std::lock_guard<std::mutex> life(m_life);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto found = std::find_if(m_members.begin(), m_members.end(),
                                      [owner](const Member& m) { return m.owner == owner; });
      if (found != m_members.end()) return;
      m_members.push_back({owner, chore});
    }
    if (!m_thread.joinable()) {
      m_stop = false;
      m_thread = std::thread([this] { Run(); });
    }
  }

  void Leave(void* owner) {
    std::lock_guard<std::mutex> life(m_life);
    bool last;
    {
      // Taken between two rounds, so no chore of owner's is running.
      std::lock_guard<std::mutex> guard(m_lock);
      m_members.erase(std::remove_if(m_members.begin(), m_members.end(),
                                     [owner](const Member& m) { return m.owner == owner; }),
                      m_members.end());
      last = m_members.empty();
    }
    if (last) Stop();
  }

 private:
  struct Member {
    void* owner;
    Chore chore;
  };

  void Run() {
    platform::NameThisThread("veltrane house");
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_wake.wait_for(lock, kPeriod, [this] { return m_stop; })) {
      for (const Member& m : m_members) m.chore(m.owner);
    }
  }

  void Stop() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  std::mutex m_life;  // one Join or Leave at a time
  std::mutex m_lock;  // the members; held for a whole round of chores
  std::condition_variable m_wake;
  bool m_stop = false;  // guarded by m_lock
  std::vector<Member> m_members;
  std::thread m_thread;
};

}  // namespace

void Join(void* owner, Chore chore) { Housekeeper::Instance().Join(owner, chore); }
void Leave(void* owner) { Housekeeper::Instance().Leave(owner); }

}  // namespace housekeeping
