// Every wait of the flasher goes through here, and so does the clock that
// bounds how long it waits for a busy device. The waits are what the
// digitizer needs to act on a command, so a host run can hand them to its
// device model instead of sleeping.
#pragma once

// Sleeps `microseconds`, or hands them to the hook when one is set.
void digiprog_sleep_us(unsigned long microseconds);

using DigiprogSleepHook = void (*)(unsigned long microseconds, void* context);
// nullptr restores real sleeping.
void digiprog_set_sleep_hook(DigiprogSleepHook hook, void* context);

// Microseconds on a clock that only moves forward: the monotonic clock plus
// every pause handed to the sleep hook (time the device was given, though
// this process did not spend it), or the clock hook's answer when one is set.
unsigned long long digiprog_now_us();

using DigiprogClockHook = unsigned long long (*)(void* context);
// nullptr restores the clock above.
void digiprog_set_clock_hook(DigiprogClockHook hook, void* context);
