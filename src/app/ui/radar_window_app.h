#pragma once
#include "app/process_mode.h"

class MemoryPrefs;
class QApplication;

// Runs a radar-window process: its themed window over the radar window state, until it ends;
// gives the exit code.
int runRadarWindow(QApplication& app, const ProcessMode& mode);

// The display preferences that a child window reads (theme, odds formats), copied once into
// memory so that nothing the window does can write them.
void copyDisplayPrefs(MemoryPrefs& into);
