// The start-up window: what the program shows while the in-process server
// starts, before the main window exists. The start usually takes a moment
// and shows nothing; the first start of a newer version on a large register
// builds the indexes the register lacks (a few seconds), and the window
// then says so ("正在整理数据库索引…") instead of leaving the screen empty.
#pragma once

#include <functional>
#include <string>

#include "api/app/local_api.h"

namespace helin::client {

// How long words a start has told stay unshown: a start that passes its
// stage quicker than this opens no window.
inline constexpr int kStartWindowDelayMs = 500;

// Runs `start` on a thread of its own while the UI thread keeps drawing,
// and returns what it returned or throws what it threw. `start` tells what
// it is doing through the StartStage it is given (start_local_api's
// on_stage); words still current kStartWindowDelayMs after they were told
// open a small window (object name "StartWindow", the words in its label
// "start_stage") until other words come or the start ends.
std::string run_start_with_window(const std::function<std::string(const StartStage&)>& start);

}  // namespace helin::client
