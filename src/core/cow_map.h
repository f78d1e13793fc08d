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

    CowMap() : m_(std::make_shared<Map>()) {}
    CowMap(Map m) : m_(std::make_shared<Map>(std::move(m))) {}
    CowMap& operator=(Map m)
    {
        m_ = std::make_shared<Map>(std::move(m));
        return *this;
    }

    const Map& get() const { return *m_; }
    operator const Map&() const { return *m_; }
    std::shared_ptr<const Map> share() const { return m_; }

    size_t size() const { return m_->size(); }
    bool empty() const { return m_->empty(); }
    const_iterator begin() const { return m_->cbegin(); }
    const_iterator end() const { return m_->cend(); }
    const_iterator find(const K& key) const { return m_->find(key); }

    V& operator[](const K& key) { return edit()[key]; }
    void erase(const_iterator pos)
    {
        if (m_.use_count() > 1) {
            const K key = pos->first; // pos is in the shared map; the copy has its own entries
            edit().erase(key);
        } else {
            m_->erase(pos);
        }
    }
    // The map to change, copied first when a worker holds it (a count seen above one may be a
    // worker letting go just now: then the copy is only not needed).
    Map& edit()
    {
        if (m_.use_count() > 1)
            m_ = std::make_shared<Map>(*m_);
        return *m_;
    }

private:
    std::shared_ptr<Map> m_;
};
