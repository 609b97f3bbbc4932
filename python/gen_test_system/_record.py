"""Figures the library gives, held read-only under their public names."""

from __future__ import annotations

from typing import Any, Dict, List, Tuple


class Record:
    """Figures set once, when the library gives them: read-only,
    compared and shown by their public names."""

    __slots__: Tuple[str, ...] = ()

    def __init__(self, **fields: Any) -> None:
        missing = [name for name in self._public() if name not in fields]
        unknown = [name for name in fields if name not in self.__slots__]
        if missing or unknown:
            raise TypeError(f"{type(self).__name__}: missing {missing}, unknown {unknown}")
        for name in self.__slots__:
            object.__setattr__(self, name, fields.get(name))

    @classmethod
    def _public(cls) -> List[str]:
        return [name for name in cls.__slots__ if not name.startswith("_")]

    def _values(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self._public())

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"{type(self).__name__}.{name} cannot be changed")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"{type(self).__name__}.{name} cannot be changed")

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return self._values() == other._values()  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._public())
        return f"{type(self).__name__}({shown})"

    def __getstate__(self) -> Dict[str, Any]:
        return {name: getattr(self, name) for name in self.__slots__}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        for name, value in state.items():
            object.__setattr__(self, name, value)
