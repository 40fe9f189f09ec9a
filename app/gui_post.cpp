#include "app/gui_post.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace kavrelo {

void post_to_gui(QObject* context, int delay_ms, std::function<void()> fn) {
  if (delay_ms <= 0) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    return;
  }
  // A timer must be started on the thread it fires on, so the start itself is posted first.
  QMetaObject::invokeMethod(
      context,
      [context, delay_ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(delay_ms, context, std::move(fn));
      },
      Qt::QueuedConnection);
}

}  // namespace kavrelo
