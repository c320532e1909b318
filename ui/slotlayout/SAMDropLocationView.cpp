/*
 * Both constructors ask for a layer, however the marker is made.
 */
#include "SAMDropLocationView.h"

SAMDropLocationView::SAMDropLocationView() { setWantsLayer(true); }

SAMDropLocationView::SAMDropLocationView(kit::Rect frame) : kit::View(frame) { setWantsLayer(true); }
