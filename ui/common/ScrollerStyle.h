#pragma once

// The application's scroller style is the overlay style: every scroll view reports it and ignores
// requests for another. The kit's scroll views keep that rule by themselves, so the launch's
// one-time installation only checks it (and says so in a line when it does not hold). Runs the
// check at most once per process, safely against concurrent first calls; answers whether this
// call ran it. Main thread.
bool installOverlayScrollerStyle();
