// The event-dispatch base of the manager: installs one handler per event
// target of the view (its window, its control) for the kinds of event asked
// for, and hands every such event to the virtual HandleEvent.
//
// User-interface thread only. Every target must outlive this object: the
// destructor removes the handlers from them.
#pragma once

#include <map>
#include <memory>

#include "platform/View.h"

class CarbonEventHandler {
 public:
  CarbonEventHandler() = default;
  virtual ~CarbonEventHandler();
  CarbonEventHandler(const CarbonEventHandler&) = delete;
  CarbonEventHandler& operator=(const CarbonEventHandler&) = delete;

  // Installs a handler on target for the count kinds in types, or adds them
  // to the handler already installed there.
  virtual void WantEventTypes(platform::EventTarget* target, int count,
                              const platform::ViewEventKind* types);
  // An event of a wanted kind arrived through target: true when handled.
  virtual bool HandleEvent(platform::EventTarget* target, const platform::ViewEvent& event) = 0;

 protected:
  // Removes every installed handler now (derived destructors that must stop
  // events before their own members go).
  void RemoveEventHandlers();

 private:
  class Installed final : public platform::ViewEventHandler {
   public:
    Installed(CarbonEventHandler* owner, platform::EventTarget* target)
        : m_owner(owner), m_target(target) {}
    bool OnViewEvent(const platform::ViewEvent& event) override {
      return m_owner->HandleEvent(m_target, event);
    }

   private:
    CarbonEventHandler* m_owner;
    platform::EventTarget* m_target;
  };
  std::map<platform::EventTarget*, std::unique_ptr<Installed>> m_handlers;
};
