#include "manager/bridge/events.hpp"

#include <memory>
#include <mutex>

namespace bridge {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const EventSink> sink;
};

Slot& slot() {
    static Slot* s = new Slot();  // used by tasks that may run during exit
    return *s;
}

}  // namespace

void emit(std::string_view event, const json::Value& payload) {
    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (sink && *sink) (*sink)(event, payload);
}

void set_event_sink(EventSink sink) {
    auto shared = std::make_shared<const EventSink>(std::move(sink));
    std::lock_guard lock(slot().mutex);
    slot().sink = std::move(shared);
}

}  // namespace bridge
