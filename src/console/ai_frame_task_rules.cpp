/*
 * Turns a task record's optional status, picture address and reason into the decisions and texts a
 * card needs. Each function works from its arguments alone and keeps nothing, so a caller can fold
 * a poll answer in with merge and then ask again for chip, text and picture. An absent status is
 * shown as queued, yet it counts as neither polled nor final.
 */
#include "console/ai_frame_task_rules.h"

#include "app/app_localizations.h"

namespace AiFrameTaskRules {

bool isPolled(const std::optional<qint64>& drawStatus) {
    return drawStatus && (*drawStatus == 0 || *drawStatus == 1);
}
bool isFinal(const std::optional<qint64>& drawStatus) {
    return drawStatus && (*drawStatus == 2 || *drawStatus == 3);
}

TenantImageDrawTask merge(const TenantImageDrawTask& held, const TenantImageDrawTask& answer) {
    // Starting from the held copy keeps the style and aspect ratio that styleRatioLabel needs,
    // even when the answer carries them differently or not at all.
    TenantImageDrawTask merged = held;
    if (answer.id) merged.id = answer.id;
    if (answer.targetImageUrl) merged.targetImageUrl = answer.targetImageUrl;
    if (answer.drawStatus) merged.drawStatus = answer.drawStatus;
    if (answer.reason) merged.reason = answer.reason;
    return merged;
}

Chip statusChip(const std::optional<qint64>& drawStatus, const AppLocalizations* l10n) {
    // -1 replaces an absent status and matches none of the tests below, so it falls through to the
    // queueing chip together with 0.
    const qint64 status = drawStatus.value_or(-1);
    if (status == 1)
        return {AppLocalizations::pick(l10n, "生成中", "Generating"), QColor(0x1E, 0x88, 0xE5)};
    if (status == 2)
        return {AppLocalizations::pick(l10n, "已完成", "Completed"), QColor(0x43, 0xA0, 0x47)};
    if (status == 3)
        return {AppLocalizations::pick(l10n, "失败", "Failed"), QColor(0xE5, 0x39, 0x35)};
    return {AppLocalizations::pick(l10n, "排队中", "Queueing"), QColor(0xFB, 0x8C, 0x00)};
}

bool showsPicture(const TenantImageDrawTask& task) {
    // An empty optional never equals 2, so an absent status needs no test of its own. The address
    // is checked for presence before it is dereferenced.
    return task.drawStatus == 2 && task.targetImageUrl && !task.targetImageUrl->isEmpty();
}

QString progressText(const TenantImageDrawTask& task, const AppLocalizations* l10n) {
    if (showsPicture(task)) return QString();
    if (task.drawStatus == 3) {
        // The general sentence is used only when the task gives no reason at all.
        return task.reason ? *task.reason
                           : AppLocalizations::pick(
                                 l10n, "生成失败，请调整参数重试",
                                 "Generation failed, please adjust parameters and retry");
    }
    if (!task.drawStatus || *task.drawStatus == 0) {
        return AppLocalizations::pick(l10n, "共享算力繁忙，正在等待空闲资源...",
                                      "Computing resources are busy, waiting...");
    }
    return AppLocalizations::pick(l10n, "AI 正在加速绘制创作中...",
                                  "AI is generating the frame...");
}

QString gridStyleLabel(const QString& style, const AppLocalizations* l10n) {
    if (!l10n) return style;
    static const char* table[][2] = {{"单宫格", "Single Grid"},
                                     {"二宫格", "2-Grid"},
                                     {"三宫格", "3-Grid"},
                                     {"四宫格", "4-Grid"},
                                     {"六宫格", "6-Grid"}};
    for (const auto& row : table) {
        // The Chinese name is both the lookup key and the Chinese label. The comparison is exact,
        // so "四宫格" becomes "4-Grid" in English, while the same name with a space added is returned
        // as it came.
        if (style == QString::fromUtf8(row[0])) return AppLocalizations::pick(l10n, row[0], row[1]);
    }
    return style;
}

QString styleRatioLabel(const TenantImageDrawTask& task, const AppLocalizations* l10n) {
    const QString grid = task.style ? gridStyleLabel(*task.style, l10n)
                                    : AppLocalizations::pick(l10n, "默认宫格", "Default grid");
    const QString ratio = task.aspectRatio
                              ? *task.aspectRatio
                              : AppLocalizations::pick(l10n, "默认比例", "Default ratio");
    // In English, style "四宫格" and ratio "3:4" give "4-Grid | 3:4".
    return grid + QStringLiteral(" | ") + ratio;
}

}  // namespace AiFrameTaskRules
