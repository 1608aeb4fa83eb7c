/*
 * Computes the eye and cheek geometry, either from two detected eye points or from the frame's
 * size alone. Both paths use the same multiples of the eye distance d, so a ratio changed in one
 * has to be changed in the other for the fallback to match detected faces.
 */
#include <cmath>

#include "app/console_print.h"
#include "imaging/face_landmark.h"
#include "imaging/imaging_math.h"

using imaging::roundHalfAway;

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

}  // namespace

void FaceLandmark::buildDescriptors(QPointF leftEye, QPointF rightEye, QList<EyeDescriptor>& eyes,
                                    QList<FaceSlimField>& fields) {
    const double lx = leftEye.x();
    const double ly = leftEye.y();
    const double rx = rightEye.x();
    const double ry = rightEye.y();
    // Eyes at (100, 200) and (200, 200) give d = 100 and an eye radius of 25.
    const double d = std::sqrt((rx - lx) * (rx - lx) + (ry - ly) * (ry - ly));
    const EyeDescriptor left{roundHalfAway(lx), roundHalfAway(ly), 0.25 * d};
    const EyeDescriptor right{roundHalfAway(rx), roundHalfAway(ry), 0.25 * d};
    eyes.append(left);
    eyes.append(right);

    FaceSlimField field;
    // With those eyes the left cheek is (60, 315) with target (105, 335), and the right cheek is
    // (240, 315) with target (195, 335): both targets lie inward and lower. No image size is known
    // here, so points may fall outside the image; a left eye at x = 10 puts the cheek at -30.
    field.leftCheekX = roundHalfAway(lx - 0.4 * d);
    field.leftCheekY = roundHalfAway(ly + 1.15 * d);
    // Targets are offset from the rounded cheek, not from the eye, so the cheek's rounding carries
    // over.
    field.leftTargetX = roundHalfAway(field.leftCheekX + 0.45 * d);
    field.leftTargetY = roundHalfAway(field.leftCheekY + 0.2 * d);
    field.rightCheekX = roundHalfAway(rx + 0.4 * d);
    field.rightCheekY = roundHalfAway(ry + 1.15 * d);
    field.rightTargetX = roundHalfAway(field.rightCheekX - 0.45 * d);
    field.rightTargetY = roundHalfAway(field.rightCheekY + 0.2 * d);
    field.radius = 1.05 * d;
    fields.append(field);

    debugPrint(QStringLiteral("[FaceLandmark] 👀 左眼 (%1, %2) 右眼 (%3, %4) 眼距 %5 眼半径 %6")
                   .arg(fixed(lx, 2), fixed(ly, 2), fixed(rx, 2), fixed(ry, 2), fixed(d, 2),
                        fixed(0.25 * d, 2)));
    debugPrint(QStringLiteral(
                   "[FaceLandmark] 🧏 左颊 (%1, %2) → (%3, %4) 右颊 (%5, %6) → (%7, %8) "
                   "半径 %9")
                   .arg(field.leftCheekX)
                   .arg(field.leftCheekY)
                   .arg(field.leftTargetX)
                   .arg(field.leftTargetY)
                   .arg(field.rightCheekX)
                   .arg(field.rightCheekY)
                   .arg(field.rightTargetX)
                   .arg(field.rightTargetY)
                   .arg(fixed(field.radius, 1)));
}

FaceLandmarks FaceLandmark::fallbackLayout(int width, int height) {
    debugPrint(QStringLiteral("[FaceLandmark] 📐 正在执行备用构图标尺解算 (Fallback Layout Model)"));
    // A 1000x800 frame gives eyes at (350, 320) and (650, 320), d = 300, cheeks at (230, 665) and
    // (770, 665), and a cheek radius of 315.
    const int lx = roundHalfAway(0.35 * width);
    const int rx = roundHalfAway(0.65 * width);
    const int y = roundHalfAway(0.4 * height);
    // The eye columns are 0.65 - 0.35 = 0.3 of the width apart. The height only moves the layout
    // up or down and does not change its size.
    const double d = 0.3 * width;

    FaceLandmarks result;
    result.eyes.append({lx, y, 0.25 * d});
    result.eyes.append({rx, y, 0.25 * d});

    FaceSlimField field;
    field.leftCheekX = roundHalfAway(lx - 0.4 * d);
    field.rightCheekX = roundHalfAway(rx + 0.4 * d);
    field.leftCheekY = field.rightCheekY = roundHalfAway(y + 1.15 * d);
    field.leftTargetX = roundHalfAway(field.leftCheekX + 0.45 * d);
    field.rightTargetX = roundHalfAway(field.rightCheekX - 0.45 * d);
    field.leftTargetY = field.rightTargetY = roundHalfAway(field.leftCheekY + 0.2 * d);
    field.radius = 1.05 * d;
    result.fields.append(field);

    // %3 stands twice in the text and a single arg call fills both, since the two eyes share a
    // row.
    debugPrint(QStringLiteral("[FaceLandmark] 📐 备用眼位 (%1, %3) (%2, %3) 眼距 %4 眼半径 %5")
                   .arg(lx)
                   .arg(rx)
                   .arg(y)
                   .arg(fixed(d, 1), fixed(0.25 * d, 1)));
    return result;
}
