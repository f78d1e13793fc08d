#pragma once
#include <QObject>

// The system's light/dark setting. Qt 6.4 has no colour-scheme API, so each platform reads it
// its own way: the desktop portal on Linux, the registry on Windows.
class ColorSchemeProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isDark() const = 0;

    // The platform's provider, created on first use.
    static ColorSchemeProvider* system();

signals:
    void changed();
};

// A provider whose answer the caller sets (tests, and platforms without a setting).
class FixedColorScheme : public ColorSchemeProvider {
    Q_OBJECT
public:
    explicit FixedColorScheme(bool dark = false, QObject* parent = nullptr) : ColorSchemeProvider(parent), dark_(dark)
    {}
    bool isDark() const override { return dark_; }
    void setDark(bool dark)
    {
        if (dark == dark_)
            return;
        dark_ = dark;
        emit changed();
    }

private:
    bool dark_;
};
