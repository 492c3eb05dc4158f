#pragma once

class LxSlogSink;

// Whether serial-log records go into the engine log: serial logging is always
// configured here, so the flag follows engine logging and zones 29-31. It is
// recomputed whenever the log masks change.
bool lxslog_IsEnabled();
void lxslog_UpdateEnabled();

// A record written towards the engine log (no sink) is dropped while serial
// logging is off; a sink always takes it.
bool lxslog_SkipWrite(const LxSlogSink* destination);
