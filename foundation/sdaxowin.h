// Windows host layer: SCSI identity, device control, drives, disk naming
// and command-device lookup.
#pragma once

// Mode 1 switches console input echo off, any other value on; 1 on
// success, 0 when there is no console input.
int setconecho(int mode);
