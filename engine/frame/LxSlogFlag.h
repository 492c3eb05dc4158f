#pragma once

// Whether serial-log records go into the engine log: serial logging is always
// configured here, so the flag follows engine logging and zones 29-31. It is
// recomputed whenever the log masks change.
bool lxslog_IsEnabled();
void lxslog_UpdateEnabled();
