#include "guest/live_camera_provider.h"

LiveCameraProvider::LiveCameraProvider(QObject* parent) : QObject(parent) {}
