/*
 * Turns one seed into a repeatable stream of random values: reseed() fills the four state words,
 * next() steps them, and the other draws are built on next(). Results depend on the order and
 * number of calls, so an added or removed draw shifts the later values of the same object.
 */
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace standin {

// A small seeded generator (xoshiro256**), the same on every platform, so that one seed gives
// the same fixtures, clubs, archive and players everywhere.
class Dice {
public:
    explicit Dice(uint64_t seed = 1) { reseed(seed); }

    void reseed(uint64_t seed)
    {
        // Each word mixes a different x through a one-to-one function, so at most one can be zero;
        // an all-zero state would yield zeros for ever.
        uint64_t x = seed;
        for (auto& s : s_) {
            x += 0x9E3779B97F4A7C15ULL;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            s = z ^ (z >> 31);
        }
    }

    uint64_t next()
    {
        const uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // The top 53 bits fit a double exactly, so the result is at least 0 and below 1.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // Inclusive range.
    int range(int lo, int hi) { return hi <= lo ? lo : lo + int(next() % uint64_t(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal(double mean = 0, double sd = 1)
    {
        // Keeps u1 above zero, where the logarithm would be infinite.
        const double u1 = std::max(uniform(), 1e-300);
        const double u2 = uniform();
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    // Multiplies uniform draws until the product is at most exp(-lambda); the cap of 50 draws
    // limits the result to 49.
    int poisson(double lambda)
    {
        const double limit = std::exp(-lambda);
        double p = 1;
        int k = 0;
        do {
            ++k;
            p *= uniform();
        } while (p > limit && k < 50);
        return k - 1;
    }
    // Needs a non-empty vector: for size 0 range() still gives index 0.
    template <class T> const T& pick(const std::vector<T>& v) { return v[size_t(range(0, int(v.size()) - 1))]; }
    template <class T> void shuffle(std::vector<T>& v)
    {
        for (size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[size_t(range(0, int(i) - 1))]);
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t s_[4] = {};
};

inline uint64_t mixSeed(uint64_t a, uint64_t b)
{
    uint64_t z = a * 0x9E3779B97F4A7C15ULL + b + 0x632BE59BD9B4E019ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace standin
