// The demonstration program, run beside the hosted PC's resident driver.
#include "demo/demo.h"
#include "platform/hosted/run_hosted.h"

int main() { return fossilkit::hosted::RunHosted(DemoMain); }
