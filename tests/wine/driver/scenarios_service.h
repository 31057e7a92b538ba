// The Wine scenarios of the service buttons (scenarios_service.cpp).
#pragma once

// Install, Start, a client's checkout, Stop, Start with a new log path,
// Uninstall, against the real service manager and our real server.
void ServiceLifeCycle();
// Start with a license file the server refuses (stopped, the reason in the
// log) and with a server path that names no program (stopped).
void ServiceStartFailures();
// Install with TcpTimedWaitDelay at 30: the question, No and Yes; Install
// takes the fields over as typed.
void ServiceTcpQuestion();
