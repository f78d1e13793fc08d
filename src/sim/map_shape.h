#pragma once
#include <cstddef>

// A map's shape as last seen: while it stands, what was found in the map stays where it was.
struct MapShape {
    size_t size = size_t(-1);
    size_t slotCount = 0;
    const void* data = nullptr;

    template <class M> static MapShape of(const M& m)
    {
        const auto& t = m.table();
        return MapShape{m.size(), t.slotCount(), t.slotCount() ? static_cast<const void*>(&t.slot(0)) : nullptr};
    }
    bool operator==(const MapShape&) const = default;
};
