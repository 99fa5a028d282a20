// Every wait of the flasher goes through here. The waits are what the
// digitizer needs to act on a command, so a host run can hand them to its
// device model instead of sleeping.
#pragma once

// Sleeps `microseconds`, or hands them to the hook when one is set.
void digiprog_sleep_us(unsigned long microseconds);

using DigiprogSleepHook = void (*)(unsigned long microseconds, void* context);
// nullptr restores real sleeping.
void digiprog_set_sleep_hook(DigiprogSleepHook hook, void* context);
