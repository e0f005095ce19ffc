/*
 * Maps a model indicator's range onto a bar's integer steps, once at binding and again at each
 * change.
 */
#include "KVProgressBar.h"

#include <QProgressBar>

#include <cmath>

#include "KVProgress.h"

namespace {

void Show(QProgressBar* bar, int steps, double value, double minimum, double maximum) {
    if (!(maximum > minimum)) {  // busy (also for NaN)
        bar->setRange(0, 0);
        return;
    }
    double fraction = (value - minimum) / (maximum - minimum);
    // A NaN fraction fails this test as well and becomes 0.
    if (!(fraction >= 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    bar->setRange(0, steps);
    // For example, 30 in a range of 0 to 120 is 0.25, or step 2500 of 10000.
    bar->setValue(int(std::lround(fraction * steps)));
}

}  // namespace

void KVBindProgressBar(KVProgressIndicator* indicator, QProgressBar* bar, int steps) {
    QObject::connect(indicator, &KVProgressIndicator::changed, bar, [bar, steps](double value, double minimum,
                                                                                 double maximum) {
        Show(bar, steps, value, minimum, maximum);
    });
    Show(bar, steps, indicator->doubleValue(), indicator->minValue(), indicator->maxValue());
}
