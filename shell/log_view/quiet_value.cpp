#include "shell/log_view/quiet_value.h"

#include <QAccessible>
#include <algorithm>
#include <vector>

namespace log_view {

namespace {

// Sliders whose value changes are hushed now. While there are any, Filter
// stands in front of the handler that was there before (none: the
// platform's), which everything else still reaches.
std::vector<const QObject*> g_hushed;
QAccessible::UpdateHandler g_previous = nullptr;

void Filter(QAccessibleEvent* event) {
  if (event->type() == QAccessible::ValueChanged &&
      std::find(g_hushed.begin(), g_hushed.end(), event->object()) != g_hushed.end())
    return;
  QAccessible::installUpdateHandler(g_previous);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(Filter);
}

}  // namespace

QuietValue::QuietValue(QAbstractSlider& slider) : slider_(slider) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  QObject::connect(&settle_, &QTimer::timeout, &slider_, [this] { Settled(); });
}

QuietValue::~QuietValue() = default;

QuietValue::Hush::Hush(QuietValue& quiet) : quiet_(quiet), value_(quiet.slider_.value()) {
  if (g_hushed.empty()) g_previous = QAccessible::installUpdateHandler(Filter);
  g_hushed.push_back(&quiet_.slider_);
}

QuietValue::Hush::~Hush() {
  g_hushed.erase(std::find(g_hushed.begin(), g_hushed.end(), &quiet_.slider_));
  if (g_hushed.empty()) QAccessible::installUpdateHandler(g_previous);
  // Told once it stands still (a new change starts the wait again).
  if (quiet_.slider_.value() != value_) quiet_.settle_.start();
}

void QuietValue::Settled() {
  QAccessibleValueChangeEvent event(&slider_, slider_.value());
  QAccessible::updateAccessibility(&event);
}

}  // namespace log_view
