// The socket layer's start and release. POSIX sockets need neither: starting
// always succeeds and releasing does nothing. The console keeps both calls so
// that its start-up and failure paths stay as the operator knows them.
#pragma once

inline bool StartSocketLayer() { return true; }
inline void ReleaseSocketLayer() {}
