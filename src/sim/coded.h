#pragma once
// A record's field that takes one of a fixed set of texts, held as an enum inside the program.
// The enum lists the known values in the order of their texts (codedTexts, found by argument
// lookup) and ends with Other: a text outside the set reads as Other and keeps what was read, so
// the record is written back as it came.
#include <QString>
#include <array>
#include <cstddef>
#include <type_traits>

template <class E> class Coded {
public:
    Coded(E v) : v_(v) {}

    static Coded fromText(const QString& text)
    {
        const auto& texts = codedTexts(E{});
        static_assert(std::tuple_size_v<std::decay_t<decltype(texts)>> == size_t(E::Other));
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text)
                return Coded(E(i));
        Coded c(E::Other);
        c.other_ = text;
        return c;
    }

    E value() const { return v_; }
    // The text as read and written.
    const QString& text() const { return v_ == E::Other ? other_ : codedTexts(E{})[size_t(v_)]; }

    bool operator==(E v) const { return v_ == v; }
    bool operator==(const Coded&) const = default;

private:
    E v_;
    QString other_; // the text read, for Other
};
