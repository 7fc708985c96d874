#include "base/progress.h"

PlacementProgress g_progress;

void CountPlacedBytes(unsigned length) {
  if (!g_progress.show) return;
  g_progress.done += length;
  if (g_progress.done < g_progress.next) return;
  g_progress.next = g_progress.done + kProgressStep;
  g_progress.show();
}

void ShowProgress() {
  if (g_progress.show) g_progress.show();
}
