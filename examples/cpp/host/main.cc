// One dictation through the installed client: starts HELPER, sends "stop"
// once it listens, prints the closing message or the failure.
//
//   tiny-host HELPER
#include <orlimbo/dictation_client.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiny-host HELPER\n");
    return 2;
  }
  orlimbo_host::DictationClient client;
  client.start(argv[1]);
  while (true) {
    std::optional<orlimbo_host::Event> event = client.next(0.5);
    if (!event) continue;
    switch (event->kind) {
      case orlimbo_host::Event::kState:
        if (event->text == "listening") client.stop();
        break;
      case orlimbo_host::Event::kInterim:
        break;
      case orlimbo_host::Event::kClosing:
        std::printf("%s: %s\n", event->closing.c_str(), event->text.c_str());
        return 0;
      case orlimbo_host::Event::kFailure:
        std::printf("failure %s: %s\n", orlimbo_host::failureCodeName(event->code),
                    event->text.c_str());
        return 1;
    }
  }
}
