#pragma once

#include <type_traits>
#include <utility>

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

// One thread that runs the work given to it in order, for libraries that
// must be called from one thread only or that may block for seconds (CUPS,
// the printer status libraries). The thread is made on first use and kept
// until the executor is destroyed, which waits for the work already given.
class SerialExecutor {
public:
    explicit SerialExecutor(QString name);
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <typename Fn>
    auto run(Fn&& fn) -> QFuture<std::invoke_result_t<std::decay_t<Fn>>> {
        return QtConcurrent::run(&m_pool, std::forward<Fn>(fn));
    }

    QString name() const { return m_name; }

private:
    QString m_name;
    QThreadPool m_pool;
};
