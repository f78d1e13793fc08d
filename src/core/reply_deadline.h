#pragma once
#include <memory>

class QNetworkReply;

// A limit on a whole network exchange. Qt's transfer time-out only measures silence (a peer that
// trickles bytes keeps it from ever firing) and runs on a coarse timer that may fire early; this
// aborts the reply once ms have passed, never before, however the bytes come.
//
// The answer turns true when the deadline was what ended the reply, so a caller can tell a
// time-out from other aborts. ms <= 0 sets no limit (the answer stays false). The timer belongs to
// the reply and goes with it.
std::shared_ptr<const bool> abortAfter(QNetworkReply* reply, int ms);
