#pragma once

// The control side of the fake camera SDK (libfake_edsdk.so). Tests and
// tools reach it by dlopen() of the same path the booth loads, so both see
// one state. Nothing of the booth links against it.
//
// A scenario is a JSON object; keys left out keep their defaults (one camera
// that takes the shot and delivers it during the third event poll):
//   "initCode"          EdsInitializeSDK's answer (0)
//   "cameras"           cameras in the list (1)
//   "listCode"          EdsGetCameraList's answer (0)
//   "sessionCode"       EdsOpenSession's answer (0)
//   "takePictureCodes"  answers of successive take-picture commands, the last
//                       one repeating ([0])
//   "pressCode"         the answer of pressing the shutter completely (0)
//   "eventAfterPolls"   event polls after an accepted shot until its
//                       transfer event fires; -1 never (3)
//   "eventAfterPollsPerShot"   the same per accepted shot, in order; the
//                       pictures' origin reads "shutter#1", "shutter#2", ...
//   "pictureEvent"      that event (0x208)
//   "liveViewCode"      the answer to switching Live View output on (0)
//   "evfCode"           EdsDownloadEvfImage's answer (0)
//   "downloadCode"      EdsDownload's answer (0)
//   "hangOn"            name of an SDK function that blocks when called,
//                       until fake_edsdk_release_hang ("")
//   "frameSize", "pictureSize"   [w, h] of the generated JPEGs
//   "frameJpeg", "pictureJpeg"   files to use instead of generated JPEGs
//   "pictureJpegs"      files for the pictures in turn, round (instead of
//                       "pictureJpeg")
// FAKE_EDSDK_SCENARIO names a file holding a scenario, read when the
// library is loaded.

#ifdef __cplusplus
extern "C" {
#endif

// Resets every counter and applies the scenario; 0, or -1 for bad JSON.
typedef int (*FakeEdsdkConfigure)(const char* scenarioJson);
// A JSON snapshot: "liveRefs", "refsByKind", "calls" (per function),
// "threads" (ids of the threads that called the SDK), "initialized",
// "terminations", "openSessions", "framesDelivered", "shutterCommands",
// "commands" ([[command, parameter]]),
// "downloads" ([{"path", "origin", "item"}]), "propertyWrites"
// ([[id, parameter, value]]), "capacity", "hung", "handlerSet".
// Valid until the next call.
typedef const char* (*FakeEdsdkReport)(void);
// A picture taken with the camera's own button: its event fires during the
// next event poll.
typedef void (*FakeEdsdkQueueEvent)(unsigned event);
typedef void (*FakeEdsdkReleaseHang)(void);

#ifdef __cplusplus
}
#endif
