// A QProgressBar that mirrors a model progress indicator (KVProgress.h): the
// model's doubles scaled to the bar's integer range, the bar busy while the
// model's minimum equals its maximum.
#pragma once

class QProgressBar;
class KVProgressIndicator;

// Connects `indicator` to `bar` (main thread) and shows its current state.
void KVToolBindProgressBar(KVProgressIndicator* indicator, QProgressBar* bar);
