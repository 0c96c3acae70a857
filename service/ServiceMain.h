// The service's own run: ServiceMain brings the service up in a fixed order,
// waits for the stop event and takes everything down again; the dispatcher
// runs it on a thread of its own while the calling thread takes the stop
// signals (SIGTERM, SIGINT) and turns them into the stop control.
#pragma once

// Runs the service until it has stopped; false when the stop control could
// not be set up (nothing has been started then).
bool RunServiceDispatcher();

// The service thread's body; the arguments are not used.
void ServiceMain(int argc, char** argv);
