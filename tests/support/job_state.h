// The state a job shares with the rest of the process, put back in one place: every test of
// the jobs, the container and the bundle starts and ends from what a fresh process has.
#pragma once

#include <gtest/gtest.h>

#include "platform/job_context.h"
#include "platform/window_ops.h"

namespace qlx::test {

// The job settings (options off, no source count, no confirmed replace, no cancel, not
// running, password wiped, no last outcome), the progress bar and status line the job
// reports to, the stub path override, every injected fault, and everything the recording
// window operations recorded or were scripted to answer.
void resetSharedJobState();

// resetSharedJobState(), then the job reports its progress and status on `page`'s progress
// bar and status line (Page::None: on none).
void startJobOn(ui::Page page);

// The context a job step runs with in a test: the designated progress bar and status line
// (see startJobOn) and the cancel flag of the shared job settings, so a test cancels a step
// by setting jobSettings.cancelRequested.
[[nodiscard]] JobContext jobContext();

// A test that starts with startJobOn(page) and ends with resetSharedJobState(). A fixture
// deriving from it calls FreshJobState::SetUp() first; its table rows call startRow() to
// begin again from the same state.
class FreshJobState : public ::testing::Test {
protected:
    explicit FreshJobState(ui::Page page = ui::Page::None) : page_(page) {}
    void SetUp() override { startRow(); }
    void TearDown() override { resetSharedJobState(); }
    void startRow() const { startJobOn(page_); }

private:
    ui::Page page_;
};

}  // namespace qlx::test
