#pragma once

#include <functional>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPointer>

class HardwareProvider;
class LiveCameraProvider;
class LocaleProvider;
class MultiGridProvider;
class StripRoad;
class WeddingProvider;

// The app-wide state holders every screen looks up, owned by the main
// window. A holder is handed in (and then not owned), created at once, or
// created on its first lookup; created ones are deleted with the context, in
// reverse order of creation.
class AppContext : public QObject {
    Q_OBJECT
public:
    explicit AppContext(QObject* parent = nullptr);
    ~AppContext() override;

    // The context of the window that widget (or object) belongs to.
    static AppContext* of(const QObject* object);

    template <class T>
    void provideValue(T* existing) {
        m_slots[typeid(T*)] = Slot{existing, {}, false};
    }
    template <class T>
    void provideNow(std::function<T*()> create) {
        T* made = create();
        m_slots[typeid(T*)] = Slot{made, {}, true};
        m_created.push_back(made);
    }
    template <class T>
    void provideLazy(std::function<T*()> create) {
        m_slots[typeid(T*)] =
            Slot{nullptr, [create] { return static_cast<QObject*>(create()); }, true};
    }

    template <class T>
    T* get() {
        return static_cast<T*>(lookup(typeid(T*)));
    }
    // Whether a holder exists yet (a lazy one before its first lookup: false).
    template <class T>
    bool exists() const {
        const auto it = m_slots.find(typeid(T*));
        return it != m_slots.end() && it->second.object;
    }

    // Typed accessors. Templates so this header needs only the forward
    // declarations above; the caller includes the holder's own header.
    template <class T = WeddingProvider>
    T* weddingProvider() { return get<T>(); }
    template <class T = LocaleProvider>
    T* localeProvider() { return get<T>(); }
    template <class T = HardwareProvider>
    T* hardwareProvider() { return get<T>(); }
    template <class T = MultiGridProvider>
    T* multiGridProvider() { return get<T>(); }
    template <class T = LiveCameraProvider>
    T* liveCameraProvider() { return get<T>(); }
    // The strip's holder for the screens outside the strip road, which know
    // it only as a StripRoad.
    StripRoad* stripRoad();

private:
    struct Slot {
        QPointer<QObject> object;
        std::function<QObject*()> create;
        bool owned = false;
    };
    // Keyed by the holder's pointer type, which names a class that need
    // not be complete here.
    QObject* lookup(std::type_index type);

    std::unordered_map<std::type_index, Slot> m_slots;
    std::vector<QPointer<QObject>> m_created;
};

// Implemented by the object (the main window) that owns the context for
// everything below it.
class AppContextScope {
public:
    virtual ~AppContextScope() = default;
    virtual AppContext* appContext() const = 0;
};
