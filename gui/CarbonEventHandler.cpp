/*
 * Keeps one Installed handler per event target, keyed by the target pointer, and removes every one
 * of them when the destructor runs or when a derived class calls RemoveEventHandlers.
 */
#include "gui/CarbonEventHandler.h"

CarbonEventHandler::~CarbonEventHandler() {
  RemoveEventHandlers();
}

void CarbonEventHandler::WantEventTypes(platform::EventTarget* target, int count,
                                        const platform::ViewEventKind* types) {
  uint32_t kinds = 0;
  for (int i = 0; i < count; ++i) kinds |= static_cast<uint32_t>(types[i]);
  auto& installed = m_handlers[target];
  // A second call for the same target reuses its handler object instead of creating another.
  if (!installed) installed = std::make_unique<Installed>(this, target);
  target->Install(installed.get(), kinds);
}

void CarbonEventHandler::RemoveEventHandlers() {
  for (auto& [target, installed] : m_handlers) target->Remove(installed.get());
  m_handlers.clear();
}
