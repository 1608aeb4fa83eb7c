#include "platform/serial_executor.h"

SerialExecutor::SerialExecutor(QString name) : m_name(std::move(name)) {
    m_pool.setMaxThreadCount(1);
    // A thread that expired would be replaced by another one: callers rely on
    // every call coming from the same thread.
    m_pool.setExpiryTimeout(-1);
    m_pool.setObjectName(m_name);
}

SerialExecutor::~SerialExecutor() { m_pool.waitForDone(); }
