/*
 * Scales a progress model's doubles to a fixed integer range for a QProgressBar, once on binding
 * and again at each change signal.
 */
#include "KVToolProgressBar.h"

#include <QProgressBar>

#include <cmath>

#include "KVProgress.h"

namespace {

constexpr int kSteps = 10000;

void Show(QProgressBar* bar, double value, double minimum, double maximum) {
    if (!(maximum > minimum)) {  // busy (also for NaN)
        bar->setRange(0, 0);
        return;
    }
    // Value 50 in the range 0 to 200 gives 0.25, so the bar shows 2500 of 10000; a NaN value
    // becomes 0.
    double fraction = (value - minimum) / (maximum - minimum);
    if (!(fraction >= 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    bar->setRange(0, kSteps);
    bar->setValue(int(std::lround(fraction * kSteps)));
}

}  // namespace

void KVToolBindProgressBar(KVProgressIndicator* indicator, QProgressBar* bar) {
    QObject::connect(indicator, &KVProgressIndicator::changed, bar,
                     [bar](double value, double minimum, double maximum) { Show(bar, value, minimum, maximum); });
    Show(bar, indicator->doubleValue(), indicator->minValue(), indicator->maxValue());
}
