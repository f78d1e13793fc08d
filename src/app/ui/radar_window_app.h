#pragma once
#include "app/process_mode.h"

class QApplication;

// Runs a radar-window process: its themed window over the radar window state, until it ends;
// gives the exit code.
int runRadarWindow(QApplication& app, const ProcessMode& mode);
