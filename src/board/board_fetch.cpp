/*
 * Passes a dialog's request on to the session, guard included.
 */
#include "board/board_fetch.h"

#include "core/session.h"

void SessionFetch::getJson(const QString& pathAndQuery, int seconds, Done done, QObject* guard)
{
    session_.getJson(pathAndQuery, done, seconds, guard);
}
