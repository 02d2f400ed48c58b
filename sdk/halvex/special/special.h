// Package special: per-service response shaping before an answer is decoded.
#pragma once
