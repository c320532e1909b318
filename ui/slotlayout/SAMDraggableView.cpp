#include "SAMDraggableView.h"

SAMDraggableView::SAMDraggableView() = default;

SAMDraggableView::SAMDraggableView(kit::Rect frame) : kit::View(frame) {}

SAMDraggableView::SAMDraggableView(kit::FromInterfaceFile marker) : kit::View(marker) {}
