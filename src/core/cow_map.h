#pragma once
#include "core/store_omap.h"

#include <memory>

// An ordered map that background workers may hold while its owner goes on changing it: share()
// gives the contents as an immutable value without a copy, and the first change made while one
// is held copies the map. Reads give const access only, so no read copies.
template <class K, class V> class CowMap {
public:
    using Map = OMap<K, V>;
    using const_iterator = typename Map::const_iterator;

    CowMap() : map_(std::make_shared<Map>()) {}
    CowMap(Map m) : map_(std::make_shared<Map>(std::move(m))) {}
    CowMap& operator=(Map m)
    {
        map_ = std::make_shared<Map>(std::move(m));
        return *this;
    }

    const Map& get() const { return *map_; }
    operator const Map&() const { return *map_; }
    std::shared_ptr<const Map> share() const { return map_; }

    size_t size() const { return map_->size(); }
    bool empty() const { return map_->empty(); }
    const_iterator begin() const { return map_->cbegin(); }
    const_iterator end() const { return map_->cend(); }
    const_iterator find(const K& key) const { return map_->find(key); }

    V& operator[](const K& key) { return edit()[key]; }
    void erase(const_iterator pos)
    {
        if (map_.use_count() > 1) {
            const K key = pos->first; // pos is in the shared map; the copy has its own entries
            edit().erase(key);
        } else {
            map_->erase(pos);
        }
    }
    // The map to change, copied first when a worker holds it (a count seen above one may be a
    // worker letting go just now: then the copy is only not needed).
    Map& edit()
    {
        if (map_.use_count() > 1)
            map_ = std::make_shared<Map>(*map_);
        return *map_;
    }

private:
    std::shared_ptr<Map> map_;
};
