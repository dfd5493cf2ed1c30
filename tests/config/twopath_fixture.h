// Two command-device paths of one unit on the array simulator, for the
// tests that drive real block transfers.
#pragma once
#include <string>

#include "cmddev_fixture.h"
#include "support/fakearray_run.h"
#include "support/lacks.h"

namespace cmddevtest {

struct TwoPathArray : CmdDevBase {
    twintest::fake_array fa;
    char *p7 = nullptr, *p8 = nullptr;
    void SetUp() override {
        CmdDevBase::SetUp();
        TWIN_NEED(twintest::fake_array::supported(), "no command devices by name: Wine opens no \\\\.\\ disk and refuses SCSI pass-through");
    }
    // The simulator runs desc; the unit is configured on PhysicalDrive7 and 8.
    bool start_array(const std::string &desc) {
        if (!fa.start(desc)) {
            ADD_FAILURE() << fa.why();
            return false;
        }
        units({{"\\\\.\\PhysicalDrive7", "\\\\.\\PhysicalDrive8"}});
        p7 = path("\\\\.\\PhysicalDrive7");
        p8 = path("\\\\.\\PhysicalDrive8");
        return true;
    }
};

}  // namespace cmddevtest
