#pragma once

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

// One local print of a finished strip. It owns the print, its temporary file
// and the backend reports after it, and lives on its own until they are done
// (it deletes itself), so a guest who goes home does not cut the report
// short. The screen hears only whether the printer took the job.
class StripPrintJob : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray bytes;  // the strip as shown (PNG)
        std::optional<QString> brand;
        int copies = 1;
        std::optional<QString> cutMode;
        QVariantMap params;
        // Online with a submitted result: mark it printed, queue the task
        // at the backend and report it done, once the printer took it.
        std::optional<QString> resultId;
        QString drawId;
    };

    // Starts a job; handedOver follows once the printer answered.
    static StripPrintJob* start(Request request);

    // The file the strip was written to (empty before, and after a failed write).
    QString filePath() const { return m_path; }

signals:
    // The printer took the job (success) or refused it; message is the raw
    // error text for a refusal, result the printer's answer (empty when the
    // job did not reach it).
    void handedOver(bool success, const QString& message, const QVariantMap& result);
    // Everything is done (print, clean-up, reports); the job is deleted next.
    void finished();

private:
    explicit StripPrintJob(Request request);
    QCoro::Task<> run();
    QCoro::Task<> report();

    Request m_request;
    QString m_path;
};
