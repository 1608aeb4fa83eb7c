/*
 * Finds the context by walking up the parents, and creates lazy holders on their first lookup.
 */
#include "app/app_context.h"

#include <QWidget>

#include "app/strip_road.h"

AppContext::AppContext(QObject* parent) : QObject(parent) {}

AppContext::~AppContext() {
    // A holder already deleted elsewhere has become null here, and deleting null does nothing.
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) delete it->data();
}

AppContext* AppContext::of(const QObject* object) {
    for (const QObject* o = object; o;) {
        if (const auto* scope = dynamic_cast<const AppContextScope*>(o)) return scope->appContext();
        const auto* widget = qobject_cast<const QWidget*>(o);
        o = widget ? static_cast<const QObject*>(widget->parentWidget()) : o->parent();
    }
    return nullptr;
}

StripRoad* AppContext::stripRoad() {
    return dynamic_cast<StripRoad*>(lookup(typeid(MultiGridProvider*)));
}

QObject* AppContext::lookup(std::type_index type) {
    const auto it = m_slots.find(type);
    if (it == m_slots.end()) return nullptr;
    Slot& slot = it->second;
    if (!slot.object && slot.create) {
        slot.object = slot.create();
        slot.create = nullptr;
        // Recorded only after create() returns, so holders it looked up and thereby created come
        // earlier in the list and are deleted later.
        m_created.push_back(slot.object);
    }
    return slot.object;
}
