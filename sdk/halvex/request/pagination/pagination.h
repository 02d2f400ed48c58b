// Package pagination: the older page-walking methods of a request (HasNextPage, NextPage, EachPage).
#pragma once
