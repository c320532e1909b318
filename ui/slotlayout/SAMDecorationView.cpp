/*
 * Constructors only: the sizes and constraints start out unset in each case.
 */
#include "SAMDecorationView.h"

SAMDecorationView::SAMDecorationView() = default;

SAMDecorationView::SAMDecorationView(kit::Rect frame) : kit::View(frame) {}

SAMDecorationView::SAMDecorationView(kit::FromInterfaceFile marker) : kit::View(marker) {}
