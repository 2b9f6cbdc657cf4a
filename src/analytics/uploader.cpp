#include "analytics/uploader.h"

#include "analytics/event_record.h"

namespace corvane {

void run_analytics_uploader(ChannelReceiver<TrackedEvent> receiver, Db db,
                            std::shared_ptr<SharedAnalytics> shared, UploaderContext context) {
    for (;;) {
        auto received = receiver.receive_for(context.receive_wait);
        if (received.kind == Received<TrackedEvent>::Kind::closed) return;
        // The one event waited for, then whatever else is already there.
        while (received.kind == Received<TrackedEvent>::Kind::value) {
            enqueue_event(db, *received.value, shared.get(), context.session.get());
            received = receiver.try_receive();
        }
    }
}

}  // namespace corvane
