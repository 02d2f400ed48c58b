// Package halvexquery: Build, Unmarshal, UnmarshalMeta and UnmarshalError handlers of the control-plane query protocol.
#pragma once
