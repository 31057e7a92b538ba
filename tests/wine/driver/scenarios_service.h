// The Wine scenarios of the service buttons (scenarios_service.cpp).
#pragma once

// Install, Start, a client's checkout, Stop, Start with a new log path,
// Uninstall, against the real service manager and our real server.
void ServiceLifeCycle();
// Install with TcpTimedWaitDelay at 30: the question, No and Yes.
void ServiceTcpQuestion();
