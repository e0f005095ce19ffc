// A QProgressBar that mirrors a model progress indicator (KVProgress.h): the
// model's doubles scaled to the bar's integer range 0 .. steps, the bar busy
// while the model's maximum is not above its minimum.
#pragma once

class QProgressBar;
class KVProgressIndicator;

// Connects `indicator` to `bar` (main thread) and shows its current state.
void KVBindProgressBar(KVProgressIndicator* indicator, QProgressBar* bar, int steps = 10000);
