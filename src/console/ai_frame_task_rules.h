#pragma once

#include <optional>

#include <QColor>
#include <QString>

#include "api/admin_records.h"

class AppLocalizations;

// What an AI frame task card and the generator show and decide, as pure
// functions of a task record.
namespace AiFrameTaskRules {

constexpr int kPollMs = 3000;
constexpr int kMaxMisses = 3;
constexpr qint64 kWorkflowId = 5486;

// 0 queued and 1 generating are polled; an absent or any other status is not.
bool isPolled(const std::optional<qint64>& drawStatus);
// 2 completed and 3 failed end the task.
bool isFinal(const std::optional<qint64>& drawStatus);

// A poll answer merged into the card's copy: id, target picture, status and
// reason take the answer's values where it has them; the rest stays.
TenantImageDrawTask merge(const TenantImageDrawTask& held, const TenantImageDrawTask& answer);

struct Chip {
    QString text;
    QColor colour;
};
Chip statusChip(const std::optional<qint64>& drawStatus, const AppLocalizations* l10n);
// The picture area's text while there is no picture ("" when it shows one).
QString progressText(const TenantImageDrawTask& task, const AppLocalizations* l10n);
bool showsPicture(const TenantImageDrawTask& task);
// "grid | ratio" of the top-left label.
QString styleRatioLabel(const TenantImageDrawTask& task, const AppLocalizations* l10n);
// The grid style names; other texts, and every text without a localisation, unchanged.
QString gridStyleLabel(const QString& style, const AppLocalizations* l10n);

}  // namespace AiFrameTaskRules
