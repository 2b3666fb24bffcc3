#pragma once
// The programmer's icon: a chip with a flash over it, drawn at the sizes the window system asks
// for, so the program carries no picture files.
#include <QIcon>

QIcon BurnixIcon();
