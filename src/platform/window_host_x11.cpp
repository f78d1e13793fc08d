#include "platform/window_host.h"

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// libxcb is loaded at run time, so the program starts on machines without X11 libraries.
struct Xcb {
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_screen_next) screenNext = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_send_event) sendEvent = nullptr;
    decltype(&xcb_flush) flush = nullptr;

    static const Xcb* get()
    {
        static const Xcb* lib = load();
        return lib;
    }

private:
    static const Xcb* load()
    {
        void* h = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return nullptr;
        auto* x = new Xcb;
        bool ok = true;
        auto sym = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
            ok = ok && fn;
        };
        sym(x->connect, "xcb_connect");
        sym(x->hasError, "xcb_connection_has_error");
        sym(x->disconnect, "xcb_disconnect");
        sym(x->getSetup, "xcb_get_setup");
        sym(x->rootsIterator, "xcb_setup_roots_iterator");
        sym(x->screenNext, "xcb_screen_next");
        sym(x->internAtom, "xcb_intern_atom");
        sym(x->internAtomReply, "xcb_intern_atom_reply");
        sym(x->getProperty, "xcb_get_property");
        sym(x->getPropertyReply, "xcb_get_property_reply");
        sym(x->propertyValue, "xcb_get_property_value");
        sym(x->propertyValueLength, "xcb_get_property_value_length");
        sym(x->sendEvent, "xcb_send_event");
        sym(x->flush, "xcb_flush");
        if (!ok) {
            delete x;
            ::dlclose(h);
            return nullptr;
        }
        return x;
    }
};

class Display {
public:
    explicit Display(const Xcb* x) : x(x)
    {
        int screenNo = 0;
        conn = x->connect(nullptr, &screenNo);
        if (!conn || x->hasError(conn))
            return;
        auto it = x->rootsIterator(x->getSetup(conn));
        for (int i = 0; i < screenNo && it.rem; ++i)
            x->screenNext(&it);
        if (it.rem)
            root = it.data->root;
    }
    ~Display()
    {
        if (conn)
            x->disconnect(conn);
    }
    bool ok() const { return conn && root; }

    xcb_atom_t atom(const char* name)
    {
        auto cookie = x->internAtom(conn, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* r = x->internAtomReply(conn, cookie, nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    QByteArray property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxLongs = 4096)
    {
        auto cookie = x->getProperty(conn, 0, w, prop, type, 0, maxLongs);
        xcb_get_property_reply_t* r = x->getPropertyReply(conn, cookie, nullptr);
        QByteArray out;
        if (r && r->type != XCB_ATOM_NONE) {
            const int len = x->propertyValueLength(r);
            out = QByteArray(static_cast<const char*>(x->propertyValue(r)), len);
        }
        std::free(r);
        return out;
    }

    std::vector<xcb_window_t> clients()
    {
        const QByteArray raw = property(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        std::vector<xcb_window_t> out(size_t(raw.size()) / sizeof(xcb_window_t));
        if (!out.empty())
            std::memcpy(out.data(), raw.constData(), out.size() * sizeof(xcb_window_t));
        return out;
    }

    void activate(xcb_window_t w)
    {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = atom("_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 2; // request from a pager: window managers honour it without focus-stealing checks
        // The time of the click that asked for it; window managers refuse focus for time 0.
        ev.data.data32[1] = WindowActivator::lastUserTime();
        x->sendEvent(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
        x->flush(conn);
    }

private:
    const Xcb* x;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
};

class X11Activator : public WindowActivator {
public:
    explicit X11Activator(const Xcb* x) : x(x) {}

    void frontProcess(qint64 pid, std::function<void()> done) override
    {
        Display d(x);
        if (d.ok() && pid > 0) {
            const xcb_atom_t pidAtom = d.atom("_NET_WM_PID");
            for (xcb_window_t w : d.clients()) {
                const QByteArray v = d.property(w, pidAtom, XCB_ATOM_CARDINAL, 1);
                if (v.size() == 4) {
                    uint32_t p = 0;
                    std::memcpy(&p, v.constData(), 4);
                    if (qint64(p) == pid) {
                        d.activate(w);
                        break;
                    }
                }
            }
        }
        done();
    }

    void frontTitled(const QString& title, std::function<void()> done) override
    {
        Display d(x);
        if (d.ok()) {
            const QByteArray want = title.toUtf8();
            const xcb_atom_t nameAtom = d.atom("_NET_WM_NAME");
            const xcb_atom_t utf8 = d.atom("UTF8_STRING");
            for (xcb_window_t w : d.clients()) {
                QByteArray name = d.property(w, nameAtom, utf8);
                if (name.isEmpty())
                    name = d.property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
                if (name == want) {
                    d.activate(w);
                    break;
                }
            }
        }
        done();
    }

private:
    const Xcb* x;
};

} // namespace

namespace detail {
std::unique_ptr<WindowActivator> makeX11Activator()
{
    const Xcb* x = Xcb::get();
    if (!x)
        return nullptr;
    return std::make_unique<X11Activator>(x);
}
std::unique_ptr<WindowActivator> makePowerShellActivator() { return nullptr; }
} // namespace detail
#endif
