// Whether the process has begun to exit, for a library's destructor function.
//
// At exit() the C++ runtime runs every library's exit handlers (its static
// objects' destructors) before the libraries' destructor functions; unloading
// one library (dlclose) runs its destructor functions first.  A destructor
// function that finds ProcessExiting() true must leave the library's static
// objects alone: they are destroyed already.
#pragma once

namespace korvain::relay {

// True once this library's exit handlers have run.
bool ProcessExiting();

}  // namespace korvain::relay
