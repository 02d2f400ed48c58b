// Package sts of the older signing SDK: the ready-made STS service instance built at start.
#pragma once
