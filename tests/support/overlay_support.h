#pragma once
// The overlay dialogs open on a test's host window.
#include "core/ui/widgets.h"

#include <QString>
#include <QWidget>

namespace uitest {

// The overlay opened last on host, or null.
inline ModalOverlay* topOverlay(const QWidget& host)
{
    const auto list = ModalOverlay::openOn(const_cast<QWidget*>(&host));
    return list.isEmpty() ? nullptr : list.back();
}

// A named widget of the overlay opened last, or null.
template <class T> T* inTopOverlay(const QWidget& host, const char* name)
{
    ModalOverlay* o = topOverlay(host);
    return o ? o->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

} // namespace uitest
