// A library that exports nothing but depends on the test server library, so that a
// DllGetClassObject is reachable through it without being its own.
