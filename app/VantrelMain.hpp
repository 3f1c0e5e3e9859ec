// The application's entry routine, apart from the process entry so that
// tests can launch the application headless.
#pragma once

// Sets up the shared application and the delegate, runs the application
// and returns the exit status (0) once it has stopped.
int VantrelMain();
